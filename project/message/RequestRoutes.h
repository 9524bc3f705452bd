#pragma once

#include <vector>

#include "enums/Component.h"
#include "request/Command.h"

// A route of MessageHandler's routing, as it stands: what a valid request of the command and
// component reaches, for whoever must go through every route (the test that checks that each
// route that writes is swept under storage faults).
struct ListedRoute {
    // The ids a route takes: a get goes by whether its "id" is null, any other request whatever
    // its id.
    enum class Id { any, null, given };

    Command command;
    Component component; // Component::unknown where the command alone routes, whatever the component
    Id id;
    // Null where an operation of the handler answers; else the text the request is refused with.
    const char* refusal;
};

// Every route: the component table's, row by row (get with a null id, with an id, set, add,
// delete, edit), then those of the commands routed alone.
std::vector<ListedRoute> listRequestRoutes();
