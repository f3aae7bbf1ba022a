#pragma once
// What the program does when another user holds a record, append or file lock
// longer than the program waits: it asks whether to wait again.
#include <QString>

#include "engine/Error.h"

namespace tabulon::db {
class Dataset;
}

namespace tabulon::app {

// The program's lock wait in seconds (settings key Locks/WaitSeconds, default 5).
int LockWaitSeconds();
void SetLockWaitSeconds(int seconds);

// The box text for a lock that could not be had within the wait.
QString LockedText(const db::Dataset& table, const engine::EngineError& error, int seconds);

// Sets the engine's lock wait from the settings and lets every dataset of the
// program ask the user ("Wiederholen" / "Abbrechen") when a wait runs out.
void InstallLockWait();

} // namespace tabulon::app
