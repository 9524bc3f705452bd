#include "callback/CallbackService.h"

void CallbackService::process()
{
}
