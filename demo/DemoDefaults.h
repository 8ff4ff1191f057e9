// The form's defaults that name things of the machine: the receive folder and the two receive ports.
// The form was designed for a desktop where "D:\DCM" and port 104 are the user's to take; here the
// folder lives in the user's own home and port 104 is used only where this process may listen on it.
#pragma once

#include <QString>

// The receive folder of both the store server and the retrieve: ~/DCM.
QString DefaultReceiveDir();
// Makes the receive folder, private to the user (mode 0700), when it is missing; a folder that is
// there is left as it is. False when it is missing and cannot be made.
bool EnsureDefaultReceiveDir();

// Whether this process may listen on ports below 1024 (root, a granted capability, or a system whose
// unprivileged range starts lower).
bool CanListenBelow1024();

// The ports an ordinary user gets in place of 104: two, so the store server and a retrieve can run at
// the same time. The sample archive declares the move destination at the second one.
constexpr int kUserReceiverPort = 1104;
constexpr int kUserMoveReceivePort = 1105;

// The store server's and the retrieve's listening port: 104 where it can be had, else the above.
int DefaultReceiverPort();
int DefaultMoveReceivePort();
