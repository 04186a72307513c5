#pragma once
// Planted for the layering check's own test: the Qt-free core reaching up into the widgets.
#include "ui/messages.h"
