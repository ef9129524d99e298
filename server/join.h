// The greeting and the join (join.cpp). Only the join sets imageBusy.
#pragma once

#include "server/session.h"

// Reads the greeting within its limit. False: wrong or missing, the connection ends.
bool receiveGreeting(Session& session);

// Takes a slot and hands the newcomer the pens and the picture, which a member hands over or
// the server holds. False: the board was full (the newcomer got NO_SLOT and has no slot).
// Holds joinMutex throughout and boardMutex except while waiting for the picture.
bool joinBoard(Session& session);
