#include "main_window.h"

#include "main.h"
#include "register_plugins.h"

#include <cstdio>
#include <exception>

#include <QCoreApplication>
#include <QMetaObject>
#include <QWidget>

#ifdef Q_OS_MACOS
void makeTitleBarTransparent(QWidget &window);
#endif

MainWindow::MainWindow(ambrel::PluginRegistry &registry, QWidget *parent)
    : QMainWindow(parent), registry_(registry)
{
    setUp();
}

void MainWindow::setUp()
{
    // The App starts once the event loop runs, after every plugin below is registered.
    appView_ = new QWidget(this);
    appView_->setObjectName(QStringLiteral("appView"));
    QMetaObject::invokeMethod(this, &MainWindow::startApp, Qt::QueuedConnection);

    const QRect frame = geometry();
    setCentralWidget(appView_);
    setGeometry(frame);

    setWindowTitle(QStringLiteral("Ambrel"));
#ifdef Q_OS_MACOS
    makeTitleBarTransparent(*this);
#endif
    setMinimumSize(760, 560);
    resize(1280, 820);

    RegisterGeneratedPlugins(registry_, *this);
}

void MainWindow::startApp()
{
    try {
        ambrel::main(*appView_);
    } catch (const std::exception &failure) {
        // Nothing can run without a usable service address; say why and stop.
        std::fprintf(stderr, "Ambrel cannot start: %s\n", failure.what());
        QCoreApplication::exit(1);
    }
}
