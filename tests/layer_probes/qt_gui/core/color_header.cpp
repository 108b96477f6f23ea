// Core names a Qt Gui header through the Qt root, which every layer's path holds: the include rules
// refuse it.
#include <QtGui/QColor>
