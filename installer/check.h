#pragma once

namespace installer {

// True when the working directory holds entries named "Game.exe" and "www", of any kind.
bool IsGameDirectory();

}  // namespace installer
