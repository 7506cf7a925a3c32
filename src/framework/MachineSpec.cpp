/*
 * Rates the computer by clock rate, video memory, system memory and graphics card as a level from
 * 0 to 3, and turns a level into archived cvars for images, sound and display. The two steps meet
 * in com_machineSpec: SetMachineSpec measures and stores the level, and Com_ExecMachineSpec_f
 * reads it back, so the detection has to run first for the preset to fit the hardware. The second
 * step measures both memory sizes and asks for the card's abilities again, and lets them override
 * parts of the preset.
 */
#include "framework/CVarSystem.h"
#include "framework/Common.h"
#include "framework/CommonLocal.h"
#include "library/CmdArgs.h"
#include "renderer/RenderSystem.h"
#include "sys/Sys.h"

extern koCVar com_machineSpec;
extern koCVar com_videoRam;

// Tests the levels from the highest down, and a level counts only when clock, video memory and
// system memory all reach it, so the weakest part decides. With 3.0 GHz, 8192 MB of video memory
// and 8192 MB of system memory the first test fails on system memory and the second gives 2. An
// old card turns a 3 or a 2 into 1 but does not lower a 1.
int koCommonLocal::MachineSpecLevel(double ghz, int videoRam, int systemRam, bool oldCard) {
    if (ghz >= 2.5 && videoRam >= 6144 && systemRam >= 16384) {
        return oldCard ? 1 : 3;
    }
    if (ghz >= 2.0 && videoRam >= 3072 && systemRam >= 8192) {
        return oldCard ? 1 : 2;
    }
    // The single-precision 1.6, compared in double.
    if (ghz >= static_cast<double>(1.6f) && videoRam >= 1536 && systemRam >= 4096) {
        return 1;
    }
    return 0;
}

void koCommonLocal::SetMachineSpec() {
    // The single-precision 1e-9, applied in double.
    double ghz = Sys_ClockTicksPerSecond() * static_cast<double>(1e-9f);
    int videoRam = Sys_GetVideoRam();
    int systemRam = Sys_GetSystemRam();
    bool oldCard = false;
    bool normalCompressionCard = false;
    renderSystem->GetCardCaps(oldCard, normalCompressionCard);

    common->Printf("Detected\n \t%.2f GHz CPU\n\t%i MB of System memory\n\t%i MB of Video memory on %s\n\n",
                   ghz, systemRam, videoRam,
                   oldCard ? "a less than optimal video architecture" : "an optimal video architecture");

    // The single-precision factor is slightly smaller than 1e-9, so a clock of exactly
    // 2,500,000,000 ticks comes out just under 2.5 and misses the top level, although the message
    // above prints 2.50.
    int level = MachineSpecLevel(ghz, videoRam, systemRam, oldCard);
    switch (level) {
        case 3:
            common->Printf("This system qualifies for Ultra quality!\n");
            break;
        case 2:
            common->Printf("This system qualifies for High quality!\n");
            break;
        case 1:
            common->Printf("This system qualifies for Medium quality.\n");
            break;
        default:
            common->Printf("This system qualifies for Low quality.\n");
            break;
    }
    // Com_ExecMachineSpec_f picks its preset from this cvar. It does not read com_videoRam but
    // measures the video memory anew.
    com_machineSpec.SetInteger(level);
    com_videoRam.SetInteger(videoRam);
}

void Com_SetMachineSpec_f(const koCmdArgs&) {
    commonLocal.SetMachineSpec();
}

// Writes in layers, and a later write to the same cvar replaces an earlier one: first the preset
// of the level, then the limits for little video or system memory, then what the card can do.
// Moving a limit above the presets would let the preset undo it. A level other than 1, 2 or 3, a
// negative one included, gets the lowest preset.
void Com_ExecMachineSpec_f(const koCmdArgs&) {
    const int A = CVF_ARCHIVE;
    koCVarSystem* cv = cvarSystem;
    int level = com_machineSpec.GetInteger();

    if (level == 3) {
        cv->SetCVarString("image_filter", "GL_LINEAR_MIPMAP_LINEAR", A);
        cv->SetCVarInteger("image_anisotropy", 1, A);
        cv->SetCVarInteger("image_lodbias", 0, A);
        cv->SetCVarInteger("image_forceDownSize", 0, A);
        cv->SetCVarInteger("image_roundDown", 1, A);
        cv->SetCVarInteger("image_preload", 1, A);
        cv->SetCVarInteger("image_useAllFormats", 1, A);
        cv->SetCVarInteger("image_usePrecompressedTextures", 0, A);
        cv->SetCVarInteger("image_downSize", 0, A);
        // The second write decides: anisotropy goes to 1 above and ends at 8 here. Level 2 does
        // the same, the lowest preset ends at 0, and level 1 keeps the 1.
        cv->SetCVarInteger("image_anisotropy", 8, A);
        cv->SetCVarInteger("image_useCompression", 0, A);
        cv->SetCVarInteger("image_ignoreHighQuality", 0, A);
        cv->SetCVarInteger("s_maxSoundsPerShader", 0, A);
        cv->SetCVarInteger("image_downSizeSpecular", 0, A);
        cv->SetCVarInteger("image_downSizeBump", 0, A);
        cv->SetCVarInteger("image_downSizeSpecularLimit", 64, A);
        cv->SetCVarInteger("image_downSizeBumpLimit", 256, A);
        cv->SetCVarInteger("r_mode", 6, A);
        cv->SetCVarInteger("image_useNormalCompression", 0, A);
        cv->SetCVarInteger("r_multiSamples", 0, A);
    } else if (level == 2) {
        cv->SetCVarString("image_filter", "GL_LINEAR_MIPMAP_LINEAR", A);
        cv->SetCVarInteger("image_anisotropy", 1, A);
        cv->SetCVarInteger("image_lodbias", 0, A);
        cv->SetCVarInteger("image_forceDownSize", 0, A);
        cv->SetCVarInteger("image_roundDown", 1, A);
        cv->SetCVarInteger("image_preload", 1, A);
        cv->SetCVarInteger("image_useAllFormats", 1, A);
        cv->SetCVarInteger("image_usePrecompressedTextures", 1, A);
        cv->SetCVarInteger("image_downSize", 0, A);
        cv->SetCVarInteger("image_anisotropy", 8, A);
        cv->SetCVarInteger("image_useCompression", 1, A);
        cv->SetCVarInteger("image_ignoreHighQuality", 0, A);
        cv->SetCVarInteger("s_maxSoundsPerShader", 0, A);
        cv->SetCVarInteger("image_downSizeSpecular", 0, A);
        cv->SetCVarInteger("image_downSizeBump", 0, A);
        cv->SetCVarInteger("image_downSizeSpecularLimit", 64, A);
        cv->SetCVarInteger("image_downSizeBumpLimit", 256, A);
        cv->SetCVarInteger("r_mode", 3, A);
        cv->SetCVarInteger("image_useNormalCompression", 0, A);
        cv->SetCVarInteger("r_multiSamples", 0, A);
    } else if (level == 1) {
        // Unlike the other three presets, this one does not write image_ignoreHighQuality or
        // s_maxSoundsPerShader, so both keep the value they had before, for example from a preset
        // run earlier.
        cv->SetCVarString("image_filter", "GL_LINEAR_MIPMAP_LINEAR", A);
        cv->SetCVarInteger("image_anisotropy", 1, A);
        cv->SetCVarInteger("image_lodbias", 0, A);
        cv->SetCVarInteger("image_forceDownSize", 0, A);
        cv->SetCVarInteger("image_roundDown", 1, A);
        cv->SetCVarInteger("image_preload", 1, A);
        cv->SetCVarInteger("image_useAllFormats", 1, A);
        cv->SetCVarInteger("image_usePrecompressedTextures", 1, A);
        cv->SetCVarInteger("image_downSize", 0, A);
        cv->SetCVarInteger("image_useCompression", 1, A);
        cv->SetCVarInteger("image_downSizeSpecular", 0, A);
        cv->SetCVarInteger("image_downSizeBump", 0, A);
        cv->SetCVarInteger("image_downSizeSpecularLimit", 64, A);
        cv->SetCVarInteger("image_downSizeBumpLimit", 256, A);
        cv->SetCVarInteger("r_mode", 2, A);
        cv->SetCVarInteger("image_useNormalCompression", 2, A);
        cv->SetCVarInteger("r_multiSamples", 0, A);
    } else {
        cv->SetCVarString("image_filter", "GL_LINEAR_MIPMAP_LINEAR", A);
        cv->SetCVarInteger("image_anisotropy", 1, A);
        cv->SetCVarInteger("image_lodbias", 0, A);
        cv->SetCVarInteger("image_roundDown", 1, A);
        cv->SetCVarInteger("image_preload", 1, A);
        cv->SetCVarInteger("image_useAllFormats", 1, A);
        cv->SetCVarInteger("image_usePrecompressedTextures", 1, A);
        cv->SetCVarInteger("image_downSize", 1, A);
        cv->SetCVarInteger("image_anisotropy", 0, A);
        cv->SetCVarInteger("image_useCompression", 1, A);
        cv->SetCVarInteger("image_ignoreHighQuality", 1, A);
        cv->SetCVarInteger("s_maxSoundsPerShader", 1, A);
        cv->SetCVarInteger("image_downSizeSpecular", 1, A);
        cv->SetCVarInteger("image_downSizeBump", 1, A);
        cv->SetCVarInteger("image_downSizeSpecularLimit", 64, A);
        cv->SetCVarInteger("image_downSizeBumpLimit", 256, A);
        cv->SetCVarInteger("r_mode", 0, A);
        cv->SetCVarInteger("image_useNormalCompression", 2, A);
        cv->SetCVarInteger("r_multiSamples", 0, A);
    }

    // A detected level 1 can still land here, since it asks for just 1536 MB: with 1800 MB the
    // medium preset sets image_downSize to 0 and this block raises it to 1. No preset writes
    // image_downSizeLimit, so the 256 stays even when a later run skips both memory blocks.
    if (Sys_GetVideoRam() < 2048) {
        cv->SetCVarBool("image_ignoreHighQuality", true, A);
        cv->SetCVarInteger("image_downSize", 1, A);
        cv->SetCVarInteger("image_downSizeLimit", 256, A);
        cv->SetCVarInteger("image_downSizeSpecular", 1, A);
        cv->SetCVarInteger("image_downSizeSpecularLimit", 64, A);
        cv->SetCVarInteger("image_downSizeBump", 1, A);
        cv->SetCVarInteger("image_downSizeBumpLimit", 256, A);
    }

    // Levels 1 to 3 need at least 4096 MB, so after a detection this applies to level 0; a level
    // set by hand can reach it too. com_purgeAll and r_forceLoadImages are written in both
    // branches, so a run with enough memory switches them off again.
    if (Sys_GetSystemRam() < 4096) {
        cv->SetCVarBool("image_ignoreHighQuality", true, A);
        cv->SetCVarInteger("s_maxSoundsPerShader", 1, A);
        cv->SetCVarInteger("image_downSize", 1, A);
        cv->SetCVarInteger("image_downSizeLimit", 256, A);
        cv->SetCVarInteger("image_downSizeSpecular", 1, A);
        cv->SetCVarInteger("image_downSizeSpecularLimit", 64, A);
        cv->SetCVarBool("com_purgeAll", true, A);
        cv->SetCVarBool("r_forceLoadImages", true, A);
    } else {
        cv->SetCVarBool("com_purgeAll", false, A);
        cv->SetCVarBool("r_forceLoadImages", false, A);
    }

    bool oldCard = false;
    bool normalCompressionCard = false;
    renderSystem->GetCardCaps(oldCard, normalCompressionCard);
    cv->SetCVarBool("g_decals", !oldCard, A);
    cv->SetCVarBool("g_projectileLights", !oldCard, A);
    cv->SetCVarBool("g_doubleVision", !oldCard, A);
    cv->SetCVarBool("g_muzzleFlash", !oldCard, A);
    // Replaces the 0 or 2 the preset wrote. Without this ability nothing is written and the
    // preset's value stands.
    if (normalCompressionCard) {
        cv->SetCVarInteger("image_useNormalCompression", 1, A);
    }
}
