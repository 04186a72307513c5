#pragma once

#include <QScopedPointer>
#include <QWidget>

namespace Ui {
class SplashScreen;
}

namespace velmaro {

class Shell;

// The first window of the program: a picture, the title and the Start button.
class SplashScreen : public QWidget {
    Q_OBJECT
public:
    explicit SplashScreen(Shell& shell, QWidget* parent = nullptr);
    ~SplashScreen() override;

private slots:
    // Start: closes all files and replaces the splash screen with the main window.
    void Command1_Click();

private:
    QScopedPointer<Ui::SplashScreen> m_ui;
    Shell& shell_;
};

} // namespace velmaro
