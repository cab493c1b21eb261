#include "ostrel/engine/codec.h"
