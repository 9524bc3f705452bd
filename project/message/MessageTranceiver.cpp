#include "message/MessageTranceiver.h"

MessageTranceiver::MessageTranceiver(VeskHandler& veskHandler)
    : veskHandler_(veskHandler)
{
}
