// Core names a Qt Widgets header by its short form: it must not compile.
#include <QWidget>
