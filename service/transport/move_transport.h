// The move client's connections: after the last fragment of a C-MOVE request's identifier has
// gone out, its association waits for the archive's storage sub-association to connect (or for
// the archive's answer) before the toolkit's C-MOVE service takes over.
//
// The toolkit looks for a waiting connection on the receive port once, without waiting, right
// after sending the request, and then waits up to a second on the move association alone. The
// archive needs a few milliseconds to connect, so every retrieve would lose that second before
// its first object. The wait here watches both, bounded by the same second, so it never waits
// longer than the toolkit would have; reads and everything else stay the toolkit's own.
#pragma once

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmnet/assoc.h"

// Gives every connection of the network the wait above; the receive port is the network's own.
OFCondition UseMoveTransport(T_ASC_Network* network);

// The next identifier sent on one of the network's connections is a C-MOVE request whose
// sub-association is worth waiting for (nothing on a network without the wait above).
void ExpectSubAssociation(T_ASC_Network* network);

// Closes the receive port for the rest of the run: what waits in its queue is refused and nothing
// more is taken. The listening socket's number keeps a descriptor that is never ready, so that
// the toolkit, which looks at that number whenever no sub-association is open, finds no waiting
// connection there (nor, later, some other file that took the number).
void StopListening(T_ASC_Network* network);
