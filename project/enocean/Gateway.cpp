#include "enocean/Gateway.h"

void Gateway::poll()
{
}
