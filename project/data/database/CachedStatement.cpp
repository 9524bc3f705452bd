/*
 * Steps a borrowed statement and readies it for reuse on destruction.
 */
#include "data/database/CachedStatement.h"

#include "data/database/SQLStatement.h"

CachedStatement::~CachedStatement()
{
    // Moving from a handle also leaves it null.
    if (!statement_) return;
    statement_->clearBindings();
    statement_->reset();
}

bool CachedStatement::step()
{
    return statement_ && statement_->step();
}
