#pragma once

#include <QWidget>

#include <memory>

namespace Ui {
class SplashScreen;
}

namespace velmaro {

struct AppState;

// The first window of the program: a picture, the title and the Start button.
class SplashScreen : public QWidget {
    Q_OBJECT
public:
    explicit SplashScreen(AppState& state, QWidget* parent = nullptr);
    ~SplashScreen() override;

signals:
    // Start was pressed: the splash screen has closed; the main window is to open now.
    void started();

private slots:
    void Command1_Click() { start(); }

private:
    // Closes all files, closes the splash screen and emits started(), with the program kept
    // running in the moment between.
    void start();

    std::unique_ptr<Ui::SplashScreen> ui_;
    AppState& state_;
};

} // namespace velmaro
