// Core names a Qt Gui header through the Qt root: it must not compile.
#include <QtGui/QColor>
