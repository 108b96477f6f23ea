// Refused: store/ sits below accounts/ in the order of service/'s folders.
#include "accounts/auth.h"
#include "common/clock.h"
#include "store/store.h"
