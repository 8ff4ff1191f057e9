// What an A-ASSOCIATE-RQ must hold for the toolkit to parse it. The toolkit answers a request it
// cannot parse (a UID longer than 64 characters, an item or sub-item whose length does not add up,
// a user-identity answer, an implementation version name longer than its room) with nothing at
// all: its receipt fails, and the server then waits for a peer that waits for an answer, until the
// request deadline. The PDU watch checks every request as it passes and answers such a one with
// an A-ABORT at once. What the toolkit takes is left to it (unknown sub-items, which it skips).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct AssociationRequestProblem {
  bool found = false;
  std::string what;    // for the message: "a UID longer than 64 characters", ...
  uint8_t reason = 0;  // of the A-ABORT (service-provider source): 5 unexpected, 6 invalid parameter value
};

// Checks the body of an A-ASSOCIATE-RQ PDU (what follows its 6-byte header).
AssociationRequestProblem CheckAssociationRequest(const unsigned char* body, size_t length);

// The A-ABORT PDU that answers a request with that problem: source 2 (the service provider).
std::string AbortForProblem(const AssociationRequestProblem& problem);
