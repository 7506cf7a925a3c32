// A model header: its own room, lower rooms and the public face are allowed;
// the front end is a higher room.
#include "renderer/Public.h"
#include "renderer/gl/GLLow.h"
#include "renderer/models/Planted.h"
#include "renderer/frontend/FrontEndLocal.h"
