// Core names a ui/ header: the quoted form must not reach it either.
#include "ui/palette.h"
