// Platform names a Qt Gui header by its short form: the include rules refuse it before the compiler
// would fail to find it.
#include <QColor>
