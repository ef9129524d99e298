// The relay of drawing, clear and attribute commands (relay.cpp).
#pragma once

#include "server/session.h"

// Relays the command whose code byte is in message[0], together with the complete commands
// that have already arrived behind it: stamped, sent to every connection, applied to the pens
// and recorded in the drawing log, under one hold of boardMutex.
Next relayCommands(Session& session);
