#pragma once
// Planted for the layering check's own test: the check reaching up into the tool and into Qt.
#include "cli/command.h"
#include <QString>
