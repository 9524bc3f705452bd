#pragma once

// Everything an end-to-end test needs: link hl_e2e_harness, label the test "e2e", and give it
// LOCK port1989 when it starts the daemon (or listens on 1989 itself, holding a PortLock).
#include "harness/AppClient.h"
#include "harness/Broker.h"
#include "harness/Daemon.h"
#include "harness/EnOceanModule.h"
#include "harness/Eventually.h"
#include "harness/Fixture.h"
#include "harness/FullFileSystem.h"
#include "harness/MqttProbe.h"
#include "harness/Network.h"
#include "harness/PortLock.h"
#include "harness/SqliteFile.h"
#include "harness/StorageFault.h"
#include "harness/UpgradeDaemon.h"
#include "harness/ZwaveNode.h"
#include "tests/support/ScratchFolder.h"
