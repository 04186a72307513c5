#pragma once

class QWidget;

// The keys every window of the program shares beyond what the toolkit gives.
namespace velmaro::keys {

// Enter (Return, or Enter on the keypad) on a focused push button of `window` presses it, as
// Space does. Covers the push buttons `window` holds when it is called.
void pressButtonsOnEnter(QWidget* window);

// Escape closes `window` as the close button of its title bar does.
void closeOnEscape(QWidget* window);

} // namespace velmaro::keys
