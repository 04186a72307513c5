#pragma once

#include <QIcon>
#include <QPixmap>

// The program's own pictures and window icons, compiled into the program from resources/.
//
// Resource paths, for forms and style sheets: ":/images/splash.png" (200 x 256),
// ":/images/football.png" (193 x 133), ":/icons/velmaro-editor.svg" (the program's icon),
// ":/icons/main.png", ":/icons/player.png", ":/icons/team.png" (64 x 64 window icons).
namespace velmaro::artwork {

// Makes the resources available; every function below calls it, so only code that uses the
// resource paths directly needs to call it first.
void initialise();

QIcon programIcon();
QIcon mainWindowIcon();
QIcon playerScreenIcon();
QIcon teamScreenIcon();

QPixmap splashPicture();
QPixmap footballPicture();

} // namespace velmaro::artwork
