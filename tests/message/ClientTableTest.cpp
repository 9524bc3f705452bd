/*
 * Checks that a client list takes fifteen connections and refuses the next, and that a removal
 * frees a place without keeping the order.
 */
#include <gtest/gtest.h>

#include <string>

#include "message/ClientVector.h"

namespace {

const mg_connection* connection(uintptr_t n) { return reinterpret_cast<const mg_connection*>(n); }

TEST(ClientVector, HoldsFifteenAndFillsAGapWithTheLast)
{
    ClientVector clients;
    for (int64_t id = 0; id < 15; ++id)
        ASSERT_TRUE(clients.add(id, connection(100 + id), nullptr));
    EXPECT_TRUE(clients.full());
    EXPECT_FALSE(clients.add(15, connection(200), nullptr));
    EXPECT_EQ(clients.size(), 15u);

    EXPECT_TRUE(clients.remove(connection(102)));
    EXPECT_FALSE(clients.remove(connection(102)));
    ASSERT_EQ(clients.size(), 14u);
    // Slot 2 held id 2; the last entry, id 14, now fills it.
    EXPECT_EQ(clients[2].id, 14);
    EXPECT_EQ(clients[13].id, 13);
    EXPECT_TRUE(clients.add(15, connection(200), nullptr));
}

} // namespace
