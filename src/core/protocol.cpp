// (Stub until the settings area lands.)
#include "core/protocol.h"
