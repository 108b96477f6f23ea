#pragma once

#include <QMainWindow>

class QWidget;

namespace ambrel {
class PluginRegistry;
}

// The application's main window. Its set-up creates the view the App library
// runs in, sizes and titles the window, then registers the platform plugins.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(ambrel::PluginRegistry &registry, QWidget *parent = nullptr);

    QWidget *appView() const { return appView_; }

private:
    void setUp();
    void startApp();

    ambrel::PluginRegistry &registry_;
    QWidget *appView_ = nullptr;
};
