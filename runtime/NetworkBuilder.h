// NetworkBuilder lives with the client it builds.
#pragma once

#include "runtime/Network.h"
