#include "service/service.h"

Service& service()
{
    static Service instance;
    return instance;
}
