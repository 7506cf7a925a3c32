// The top room may include every room below it.
#include "renderer/gl/GLLow.h"
#include "renderer/models/Planted.h"
