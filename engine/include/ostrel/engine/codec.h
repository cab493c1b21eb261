#pragma once
#include "ostrel/engine/engine_export.h"
