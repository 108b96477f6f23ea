// Refused: the header is named by climbing out of journal/, not from service/.
#include "../store/store.h"
