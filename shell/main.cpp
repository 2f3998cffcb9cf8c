// The player's entry: the real platform layer, then the shell. The command
// line is not read.
#include "halvorin_key.h"
#include "package/CTRL_Embedded.h"
#include "platform/PLAT.h"
#include "shell/CTRL_Win32.h"

// Tells `halvorin-pack embed` that this file is a player, and which key it
// accepts.
__attribute__((used)) static const CTRL_PlayerMark kPlayerMark = {CTRL_PLAYER_MARK, {HALVORIN_PUBLIC_MODULUS_BYTES}};

int main(int argc, char **argv) {
    PLAT_System *system = PLAT_iCreateReal(argc, argv);
    if (!system) return 1;
    PLAT_iSet(system);
    int result = CTRL_iWinMain();
    PLAT_iSet(nullptr);
    delete system;
    return result;
}
