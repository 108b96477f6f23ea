// Core names a Qt Widgets header through the Qt root: it must not compile.
#include <QtWidgets/QWidget>
