#pragma once

class QWidget;

// The forms name the fonts MS Sans Serif, Arial, Arial Narrow and Arial Black; these functions map
// them onto the fonts a Linux desktop has (Liberation Sans, Liberation Sans Narrow).
namespace velmaro::fonts {

// Registers the substitutions once for the whole program; later calls do nothing.
void registerSubstitutions();

// Arial Black has no font of its own here: it becomes Liberation Sans at Black weight. Gives
// every widget under `root` (and `root` itself) that asks for "Arial Black" that weight.
void applyBlackWeight(QWidget* root);

// The substitute fonts run wider than the fonts the forms were laid out with. Every label, option
// button and check box under `root` whose text does not fit its box (a label of several lines:
// its height) gets a smaller font, in steps of a quarter point down to `smallest`, so that the text
// is seen whole while every control keeps its place and size.
void fitTexts(QWidget* root, double smallest = 6.5);

// Sets a widget's font size in points, for the sizes a form can not hold (9.75, 20.25).
void setPointSize(QWidget* widget, double points);

} // namespace velmaro::fonts
