#pragma once

// The look the windows were laid out and drawn in, kept whatever the desktop's style, colour
// scheme or dark theme: a desktop style with wider frames and margins would cut the texts of the
// fixed screens, whose controls keep their designed sizes.
namespace velmaro::style {

// Gives the whole program Qt's Fusion style with Fusion's own light palette. Call once, after
// the QApplication is made and before the first window.
void useOwnLook();

} // namespace velmaro::style
