// A page folder including a page folder it is not declared to use: the include rules refuse it.
#include "connections/pdf_connections.h"
