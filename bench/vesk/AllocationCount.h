#pragma once

// The operator new calls the calling thread has made so far.
long threadAllocations();
