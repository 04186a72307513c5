#pragma once

#include <QWidget>

#include <memory>

namespace Ui {
class AboutBox;
}

namespace velmaro {

// The program's title, version and credits. Stands on its own beside the main window and keeps
// the program running while it is open.
class AboutBox : public QWidget {
    Q_OBJECT
public:
    explicit AboutBox(QWidget* parent = nullptr);
    ~AboutBox() override;

private slots:
    // OK: closes the box.
    void Command1_Click();

private:
    std::unique_ptr<Ui::AboutBox> ui_;
};

} // namespace velmaro
