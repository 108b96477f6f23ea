// Core names a Qt Widgets header through the Qt root, which every layer's path holds: the include
// rules refuse it.
#include <QtWidgets/QWidget>
