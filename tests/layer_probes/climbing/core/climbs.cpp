// A quoted include that climbs out of its folder into a higher layer: the include rules refuse it.
#include "../ui/palette.h"
