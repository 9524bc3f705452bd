/*
 * Counts the open transactions of a service, so they can nest; each end lowers the count before
 * flushing.
 */
#include "triggers/ServiceValueTransaction.h"

#include "triggers/interfaces/ServiceValue.h"

ServiceValueTransaction::ServiceValueTransaction(ServiceValue& service) : service_(service)
{
    ++service_.transactionDepth_;
}

ServiceValueTransaction::~ServiceValueTransaction()
{
    --service_.transactionDepth_;
    service_.flushChanges();
}
