// The parameter table: one row per parameter, in definition order. The row
// order is also the handle order in Instance, the snapshot order and the order
// in which Mutate draws.
#include "shell/Params.h"

#include <algorithm>
#include <cstddef>
#include <string_view>

#include "engine/Choices.h"
#include "looks/Library.h"

namespace zarvik::shell {

// clang-format off
const std::array<GroupSpec, 19> groups{{
    {"master", "Master"},
    {"libraryGroup", "Look Library"},
    {"monitorGroup", "Playback / Diagnostics"},
    {"meltGroup", "Digital Melt"},
    {"screenGroup", "CRT Screen"},
    {"bursts", "Glitch Bursts"},
    {"sorting", "Pixel Sort"},
    {"moshing", "Datamosh"},
    {"freezing", "Block Freeze"},
    {"tearing", "Screen Tear / RGB"},
    {"signal", "Signal Loss"},
    {"analogue", "Analogue"},
    {"feedbackGroup", "Feedback Echoes"},
    {"compressionGroup", "Compression Damage"},
    {"cadenceGroup", "Frame Cadence"},
    {"resolution", "De-res"},
    {"selectionGroup", "Selective Damage"},
    {"ordering", "Stage Order"},
    {"variationGroup", "Variations"},
}};

// The name is the key that rowOf looks up, while the label beside it is what a user reads:
// "maskCenterX" against "Shape Centre X". The three numbers after the type are the default, the
// minimum and the maximum. For a choice they are option indices, so the maximum is one less than
// the number of options: "direction" lists twelve and ends at 11. Adding an option therefore means
// raising the maximum as well. The limits also act when a value is read: the overlay's valueAt
// clamps doubles to them, so a "maskWidth" of 3 is read as 2.
constexpr std::array<ParamSpec, paramCount> specs{{
    {"mix", "Mix", "master", ofx::ParamTypeDouble, 1, 0, 1,
     "Blend the processed image with the original. Zero is an exact bypass.",
     &Settings::mix, nullptr, "", MutationCategory::Protected, false},
    {"seed", "Seed", "master", ofx::ParamTypeInteger, 1, 0, 1000000,
     "Repeatable random pattern. Identical settings and time give identical results.",
     nullptr, &Settings::seed, "", MutationCategory::Timing, false},
    {"hold", "Pattern Hold (frames)", "master", ofx::ParamTypeInteger, 1, 1, 120,
     "Hold random glitch placement for this many frames; source video continues moving.",
     nullptr, &Settings::hold, "", MutationCategory::Timing, false},
    {"sort", "Sort Amount", "sorting", ofx::ParamTypeDouble, 0, 0, 1,
     "Sort contiguous runs of pixels within the luminance thresholds.",
     &Settings::sort, nullptr, "", MutationCategory::Amount, false},
    {"direction", "Direction", "sorting", ofx::ParamTypeChoice, 0, 0, 11,
     "Sort along rows, columns, diagonals, sine curves or the dominant motion direction.",
     nullptr, &Settings::direction, "Horizontal: ascending|Horizontal: descending|Vertical: ascending|Vertical: descending|Diagonal /: ascending|Diagonal /: descending|Diagonal \\: ascending|Diagonal \\: descending|Curved: ascending|Curved: descending|Motion-aligned: ascending|Motion-aligned: descending", MutationCategory::Structure, false},
    {"low", "Luma Minimum", "sorting", ofx::ParamTypeDouble, 0.1, 0, 1,
     "Lower sorting threshold in the incoming colour space.",
     &Settings::low, nullptr, "", MutationCategory::Structure, false},
    {"high", "Luma Maximum", "sorting", ofx::ParamTypeDouble, 0.9, 0, 1,
     "Upper sorting threshold. Reversed thresholds are automatically ordered.",
     &Settings::high, nullptr, "", MutationCategory::Structure, false},
    {"span", "Maximum Run (px)", "sorting", ofx::ParamTypeInteger, 128, 2, 4096,
     "Maximum sorted run at full resolution.",
     nullptr, &Settings::span, "", MutationCategory::Structure, false},
    {"mosh", "Datamosh Amount", "moshing", ofx::ParamTypeDouble, 0, 0, 1,
     "Simulated corruption: displaced blocks from an earlier source frame. Not codec bitstream editing.",
     &Settings::mosh, nullptr, "", MutationCategory::Amount, true},
    {"delay", "History Offset (frames)", "moshing", ofx::ParamTypeInteger, 3, 1, 120,
     "Earlier source frame used for temporal corruption; clamped at clip boundaries.",
     nullptr, &Settings::delay, "", MutationCategory::Timing, true},
    {"block", "Block / Tear Band (px)", "moshing", ofx::ParamTypeInteger, 32, 2, 512,
     "Block size and horizontal tear-band height at full resolution.",
     nullptr, &Settings::block, "", MutationCategory::Structure, false},
    {"tear", "Tearing", "tearing", ofx::ParamTypeDouble, 0, 0, 1,
     "Random horizontal bands displaced with wraparound.",
     &Settings::tear, nullptr, "", MutationCategory::Amount, false},
    {"rgb", "RGB Split (px)", "tearing", ofx::ParamTypeDouble, 0, -100, 100,
     "Opposing red and blue offsets at full resolution.",
     &Settings::rgb, nullptr, "", MutationCategory::Colour, false},
    {"wobble", "Tracking Wobble", "analogue", ofx::ParamTypeDouble, 0, 0, 1,
     "Moving horizontal scanline displacement.",
     &Settings::wobble, nullptr, "", MutationCategory::Amount, false},
    {"bleed", "Chroma Bleed", "analogue", ofx::ParamTypeDouble, 0, 0, 1,
     "Horizontal colour smear while retaining local luminance.",
     &Settings::bleed, nullptr, "", MutationCategory::Colour, false},
    {"scanlines", "Scanlines", "analogue", ofx::ParamTypeDouble, 0, 0, 1,
     "Alternating scanline attenuation.",
     &Settings::scanlines, nullptr, "", MutationCategory::Amount, false},
    {"noise", "Signal Noise", "analogue", ofx::ParamTypeDouble, 0, 0, 1,
     "Animated monochrome signal noise.",
     &Settings::noise, nullptr, "", MutationCategory::Amount, false},
    {"dropout", "Tape Dropouts", "analogue", ofx::ParamTypeDouble, 0, 0, 1,
     "Intermittent bright noise streaks.",
     &Settings::dropout, nullptr, "", MutationCategory::Amount, false},
    {"pixelSize", "Pixel Size", "resolution", ofx::ParamTypeInteger, 1, 1, 512,
     "Box-average into blocks, then expand with hard edges. One disables pixelation.",
     nullptr, &Settings::pixelSize, "", MutationCategory::Structure, false},
    {"levels", "Colour Levels", "resolution", ofx::ParamTypeInteger, 256, 2, 256,
     "Per-channel quantization. 256 disables it and preserves HDR; lower values clamp RGB to 0–1.",
     nullptr, &Settings::levels, "", MutationCategory::Colour, false},
    {"sortKey", "Sort By", "sorting", ofx::ParamTypeChoice, 0, 0, 5,
     "Comparison key; threshold eligibility still uses luminance.",
     nullptr, &Settings::sortKey, "Luminance|Hue|Saturation|Red|Green|Blue", MutationCategory::Colour, false},
    {"sortBreak", "Broken Runs", "sorting", ofx::ParamTypeDouble, 0, 0, 1,
     "Seeded breaks split eligible runs into shorter segments.",
     &Settings::sortBreak, nullptr, "", MutationCategory::Structure, false},
    {"thresholdDrift", "Threshold Animation", "sorting", ofx::ParamTypeDouble, 0, 0, 1,
     "Amplitude of sinusoidal luminance-threshold movement.",
     &Settings::thresholdDrift, nullptr, "", MutationCategory::Structure, false},
    {"thresholdSpeed", "Threshold Speed", "sorting", ofx::ParamTypeDouble, 0.1, 0, 4,
     "Threshold cycles per 24 frames.",
     &Settings::thresholdSpeed, nullptr, "", MutationCategory::Timing, false},
    {"curve", "Curve Height (px)", "sorting", ofx::ParamTypeDouble, 24, 0, 256,
     "Sine-path height in full-resolution pixels.",
     &Settings::curve, nullptr, "", MutationCategory::Structure, false},
    {"motionMosh", "Motion Datamosh", "moshing", ofx::ParamTypeDouble, 0, 0, 1,
     "Block-matched motion advects an older source image. This is not codec-vector extraction.",
     &Settings::motionMosh, nullptr, "", MutationCategory::Amount, true},
    {"motionTrail", "Motion Stretch", "moshing", ofx::ParamTypeDouble, 3, 0, 12,
     "Multiplier applied to the backward motion field.",
     &Settings::motionTrail, nullptr, "", MutationCategory::Structure, true},
    {"motionSearch", "Motion Search (px)", "moshing", ofx::ParamTypeInteger, 12, 1, 32,
     "Bounded search radius at full resolution; also controls motion selection.",
     nullptr, &Settings::motionSearch, "", MutationCategory::Structure, true},
    {"freeze", "Block Freeze", "freezing", ofx::ParamTypeDouble, 0, 0, 1,
     "Fraction of blocks held or delayed. Three staggered temporal buckets.",
     &Settings::freeze, nullptr, "", MutationCategory::Amount, true},
    {"freezeMode", "Patch Mode", "freezing", ofx::ParamTypeChoice, 0, 0, 1,
     "Freeze anchored frames or continuously play delayed regions.",
     nullptr, &Settings::freezeMode, "Freeze|Delayed patches", MutationCategory::Structure, true},
    {"freezePeriod", "Update Interval (frames)", "freezing", ofx::ParamTypeInteger, 12, 2, 120,
     "Each frozen bucket updates on a staggered interval.",
     nullptr, &Settings::freezePeriod, "", MutationCategory::Timing, true},
    {"freezeRecovery", "Recovery Fraction", "freezing", ofx::ParamTypeDouble, 0.2, 0, 1,
     "Crossfade frozen blocks back to current near the end of each interval.",
     &Settings::freezeRecovery, nullptr, "", MutationCategory::Timing, true},
    {"burstMode", "Trigger", "bursts", ofx::ParamTypeChoice, 0, 0, 2,
     "Gate the complete processed result with a repeatable envelope.",
     nullptr, &Settings::burstMode, "Continuous|Periodic|Seeded random", MutationCategory::Timing, false},
    {"burstPeriod", "Period (frames)", "bursts", ofx::ParamTypeInteger, 48, 1, 480,
     "Cycle length; envelopes longer than this are cut at the next cycle.",
     nullptr, &Settings::burstPeriod, "", MutationCategory::Timing, false},
    {"burstAttack", "Attack (frames)", "bursts", ofx::ParamTypeInteger, 2, 0, 120,
     "Linear rise from clean to full damage.",
     nullptr, &Settings::burstAttack, "", MutationCategory::Timing, false},
    {"burstSustain", "Sustain (frames)", "bursts", ofx::ParamTypeInteger, 4, 0, 240,
     "Time at full damage.",
     nullptr, &Settings::burstSustain, "", MutationCategory::Timing, false},
    {"burstDecay", "Decay (frames)", "bursts", ofx::ParamTypeInteger, 6, 0, 120,
     "Linear recovery to clean.",
     nullptr, &Settings::burstDecay, "", MutationCategory::Timing, false},
    {"burstOffset", "Phase Offset (frames)", "bursts", ofx::ParamTypeInteger, 0, -10000, 10000,
     "Offset from the host timeline time origin.",
     nullptr, &Settings::burstOffset, "", MutationCategory::Timing, false},
    {"burstChance", "Random Cycle Probability", "bursts", ofx::ParamTypeDouble, 0.5, 0, 1,
     "Chance a cycle fires in Seeded random mode.",
     &Settings::burstChance, nullptr, "", MutationCategory::Timing, false},
    {"signalLoss", "Sync Loss", "signal", ofx::ParamTypeDouble, 0, 0, 1,
     "Periodic loss followed by roll, line slips and noisy reacquisition.",
     &Settings::signalLoss, nullptr, "", MutationCategory::Amount, false},
    {"roll", "Vertical Roll", "signal", ofx::ParamTypeDouble, 0, 0, 1,
     "Continuous vertical roll, in addition to sync loss.",
     &Settings::roll, nullptr, "", MutationCategory::Amount, false},
    {"lineRepeat", "Repeated Lines", "signal", ofx::ParamTypeDouble, 0, 0, 1,
     "Repeat scanlines inside selected bands.",
     &Settings::lineRepeat, nullptr, "", MutationCategory::Amount, false},
    {"blackout", "Blackout Depth", "signal", ofx::ParamTypeDouble, 0.7, 0, 1,
     "Attenuation at the start of a sync-loss cycle.",
     &Settings::blackout, nullptr, "", MutationCategory::Amount, false},
    {"signalPeriod", "Loss Cycle (frames)", "signal", ofx::ParamTypeInteger, 48, 4, 480,
     "First 20 percent lost, next 30 percent recovering, remainder clean.",
     nullptr, &Settings::signalPeriod, "", MutationCategory::Timing, false},
    {"feedback", "Echo Amount", "feedbackGroup", ofx::ParamTypeDouble, 0, 0, 1,
     "Finite source-history echoes; deterministic, not recursive output feedback.",
     &Settings::feedback, nullptr, "", MutationCategory::Amount, true},
    {"feedbackTaps", "Echo Count", "feedbackGroup", ofx::ParamTypeInteger, 3, 1, 4,
     "Up to four transformed historical frames.",
     nullptr, &Settings::feedbackTaps, "", MutationCategory::Structure, true},
    {"feedbackStep", "Echo Spacing (frames)", "feedbackGroup", ofx::ParamTypeInteger, 2, 1, 60,
     "Spacing between historical taps.",
     nullptr, &Settings::feedbackStep, "", MutationCategory::Timing, true},
    {"feedbackDecay", "Echo Decay", "feedbackGroup", ofx::ParamTypeDouble, 0.65, 0, 1,
     "Relative weight of older echoes.",
     &Settings::feedbackDecay, nullptr, "", MutationCategory::Structure, true},
    {"feedbackZoom", "Zoom per Echo (%)", "feedbackGroup", ofx::ParamTypeDouble, 2, -20, 20,
     "Multiplicative zoom per older tap.",
     &Settings::feedbackZoom, nullptr, "", MutationCategory::Structure, true},
    {"feedbackRotate", "Rotation per Echo (deg)", "feedbackGroup", ofx::ParamTypeDouble, 0, -45, 45,
     "Rotation accumulates across taps.",
     &Settings::feedbackRotate, nullptr, "", MutationCategory::Structure, true},
    {"feedbackX", "Horizontal Drift (px)", "feedbackGroup", ofx::ParamTypeDouble, 0, -200, 200,
     "Drift per older tap at full resolution.",
     &Settings::feedbackX, nullptr, "", MutationCategory::Structure, true},
    {"feedbackY", "Vertical Drift (px)", "feedbackGroup", ofx::ParamTypeDouble, 0, -200, 200,
     "Drift per older tap at full resolution.",
     &Settings::feedbackY, nullptr, "", MutationCategory::Structure, true},
    {"compression", "Block Damage", "compressionGroup", ofx::ParamTypeDouble, 0, 0, 1,
     "Block offsets and coarse quantization.",
     &Settings::compression, nullptr, "", MutationCategory::Amount, false},
    {"chromaBlocks", "Chroma Blocks", "compressionGroup", ofx::ParamTypeDouble, 0, 0, 1,
     "Share chroma within each block while retaining per-pixel luminance.",
     &Settings::chromaBlocks, nullptr, "", MutationCategory::Colour, false},
    {"ringing", "Edge Ringing", "compressionGroup", ofx::ParamTypeDouble, 0, 0, 1,
     "Overshoot around horizontal luminance edges.",
     &Settings::ringing, nullptr, "", MutationCategory::Amount, false},
    {"stale", "Stale Patches", "compressionGroup", ofx::ParamTypeDouble, 0, 0, 1,
     "Replace random blocks with earlier source pixels.",
     &Settings::stale, nullptr, "", MutationCategory::Amount, true},
    {"codecBlock", "Codec Block Size", "compressionGroup", ofx::ParamTypeInteger, 16, 2, 128,
     "Spatial block size at full resolution.",
     nullptr, &Settings::codecBlock, "", MutationCategory::Structure, false},
    {"cadence", "Cadence Amount", "cadenceGroup", ofx::ParamTypeDouble, 0, 0, 1,
     "Blend in the selected temporal cadence.",
     &Settings::cadence, nullptr, "", MutationCategory::Amount, true},
    {"cadenceMode", "Cadence Mode", "cadenceGroup", ofx::ParamTypeChoice, 0, 0, 2,
     "Hold a frame, jump back intermittently, or run a short earlier segment backwards.",
     nullptr, &Settings::cadenceMode, "Hold / stutter|Intermittent back-jump|Reverse windows", MutationCategory::Timing, true},
    {"cadencePeriod", "Cadence Interval (frames)", "cadenceGroup", ofx::ParamTypeInteger, 4, 2, 120,
     "Length of each cadence window.",
     nullptr, &Settings::cadencePeriod, "", MutationCategory::Timing, true},
    {"cadenceJump", "Back-jump (frames)", "cadenceGroup", ofx::ParamTypeInteger, 3, 1, 120,
     "How far to jump back in back-jump mode.",
     nullptr, &Settings::cadenceJump, "", MutationCategory::Timing, true},
    {"redRate", "Red Update Interval", "cadenceGroup", ofx::ParamTypeInteger, 1, 1, 120,
     "Additional red-channel hold; one follows the main cadence.",
     nullptr, &Settings::redRate, "", MutationCategory::Timing, true},
    {"greenRate", "Green Update Interval", "cadenceGroup", ofx::ParamTypeInteger, 1, 1, 120,
     "Additional green-channel hold; one follows the main cadence.",
     nullptr, &Settings::greenRate, "", MutationCategory::Timing, true},
    {"blueRate", "Blue Update Interval", "cadenceGroup", ofx::ParamTypeInteger, 1, 1, 120,
     "Additional blue-channel hold; one follows the main cadence.",
     nullptr, &Settings::blueRate, "", MutationCategory::Timing, true},
    {"selection", "Select Damage", "selectionGroup", ofx::ParamTypeChoice, 0, 0, 6,
     "Selection is measured on the original frame, then applied to the final mix. Missing external mask gives zero selection.",
     nullptr, &Settings::selection, "Entire image|Luminance range|Colour distance|Motion amount|External mask|Ellipse|Rectangle", MutationCategory::Protected, false},
    {"invertSelection", "Invert Selection", "selectionGroup", ofx::ParamTypeBoolean, 0, 0, 1,
     "Invert the selected region.",
     nullptr, &Settings::invertSelection, "", MutationCategory::Protected, false},
    {"selectLow", "Range Minimum", "selectionGroup", ofx::ParamTypeDouble, 0, 0, 1,
     "Minimum luminance or normalized motion magnitude.",
     &Settings::selectLow, nullptr, "", MutationCategory::Protected, false},
    {"selectHigh", "Range Maximum", "selectionGroup", ofx::ParamTypeDouble, 1, 0, 1,
     "Maximum luminance or normalized motion magnitude.",
     &Settings::selectHigh, nullptr, "", MutationCategory::Protected, false},
    {"softness", "Selection Softness", "selectionGroup", ofx::ParamTypeDouble, 0.05, 0, 1,
     "Feather the selection boundary.",
     &Settings::softness, nullptr, "", MutationCategory::Protected, false},
    {"keyR", "Key Red", "selectionGroup", ofx::ParamTypeDouble, 1, 0, 1,
     "Target red channel in incoming image values.",
     &Settings::keyR, nullptr, "", MutationCategory::Protected, false},
    {"keyG", "Key Green", "selectionGroup", ofx::ParamTypeDouble, 0, 0, 1,
     "Target green channel in incoming image values.",
     &Settings::keyG, nullptr, "", MutationCategory::Protected, false},
    {"keyB", "Key Blue", "selectionGroup", ofx::ParamTypeDouble, 0, 0, 1,
     "Target blue channel in incoming image values.",
     &Settings::keyB, nullptr, "", MutationCategory::Protected, false},
    {"keyTolerance", "Colour Tolerance", "selectionGroup", ofx::ParamTypeDouble, 0.3, 0, 1,
     "Normalized RGB-distance threshold.",
     &Settings::keyTolerance, nullptr, "", MutationCategory::Protected, false},
    {"orderCadence", "Cadence Position", "ordering", ofx::ParamTypeInteger, 0, 0, 7,
     "Lower numbers run first. Ties use the displayed default stage order.",
     nullptr, &Settings::orderCadence, "", MutationCategory::Structure, false},
    {"orderTemporal", "Temporal Position", "ordering", ofx::ParamTypeInteger, 1, 0, 7,
     "Lower numbers run first. Ties use the displayed default stage order.",
     nullptr, &Settings::orderTemporal, "", MutationCategory::Structure, false},
    {"orderFeedback", "Feedback Position", "ordering", ofx::ParamTypeInteger, 2, 0, 7,
     "Lower numbers run first. Ties use the displayed default stage order.",
     nullptr, &Settings::orderFeedback, "", MutationCategory::Structure, false},
    {"orderSort", "Sort Position", "ordering", ofx::ParamTypeInteger, 3, 0, 7,
     "Lower numbers run first. Ties use the displayed default stage order.",
     nullptr, &Settings::orderSort, "", MutationCategory::Structure, false},
    {"orderWarp", "Warp Position", "ordering", ofx::ParamTypeInteger, 4, 0, 7,
     "Lower numbers run first. Ties use the displayed default stage order.",
     nullptr, &Settings::orderWarp, "", MutationCategory::Structure, false},
    {"orderAnalogue", "Analogue Position", "ordering", ofx::ParamTypeInteger, 5, 0, 7,
     "Lower numbers run first. Ties use the displayed default stage order.",
     nullptr, &Settings::orderAnalogue, "", MutationCategory::Structure, false},
    {"orderCompression", "Compression Position", "ordering", ofx::ParamTypeInteger, 6, 0, 7,
     "Lower numbers run first. Ties use the displayed default stage order.",
     nullptr, &Settings::orderCompression, "", MutationCategory::Structure, false},
    {"orderResolution", "Resolution Position", "ordering", ofx::ParamTypeInteger, 7, 0, 7,
     "Lower numbers run first. Ties use the displayed default stage order.",
     nullptr, &Settings::orderResolution, "", MutationCategory::Structure, false},
    {"lockTiming", "Lock Timing", "variationGroup", ofx::ParamTypeBoolean, 1, 0, 1,
     "Protect this category when Mutate is pressed.",
     nullptr, &Settings::lockTiming, "", MutationCategory::Protected, false},
    {"lockColour", "Lock Colour", "variationGroup", ofx::ParamTypeBoolean, 0, 0, 1,
     "Protect this category when Mutate is pressed.",
     nullptr, &Settings::lockColour, "", MutationCategory::Protected, false},
    {"lockStructure", "Lock Structure", "variationGroup", ofx::ParamTypeBoolean, 0, 0, 1,
     "Protect this category when Mutate is pressed.",
     nullptr, &Settings::lockStructure, "", MutationCategory::Protected, false},
    {"mutation", "Mutation Strength", "variationGroup", ofx::ParamTypeDouble, 0.35, 0, 1,
     "Size of changes; mix and selection are always protected.",
     &Settings::mutation, nullptr, "", MutationCategory::Protected, false},
    {"variation", "Variation Number", "variationGroup", ofx::ParamTypeInteger, 0, 0, 1000000,
     "Deterministic mutation sequence counter.",
     nullptr, &Settings::variation, "", MutationCategory::Protected, false},
    {"mutate", "Mutate", "variationGroup", ofx::ParamTypePushButton, 0, 0, 0,
     "Create a variation in one undo group. Existing animation is changed only at the current time.",
     nullptr, nullptr, "", MutationCategory::Protected, false},
    {"presetChoice", "Starting Look", "libraryGroup", ofx::ParamTypeChoice, 0, 0, 11,
     "Choose a recipe, then press Apply Look. Selecting alone does not alter the image.",
     nullptr, &Settings::presetChoice, "Clean|Worn VHS|Cracked CRT|Pixel Rain|Motion Melt|Packet Freeze|Echo Tunnel|Impact Bursts|8-bit Signal|Broken RGB|Broadcast Loss|Controlled Chaos", MutationCategory::Protected, false},
    {"applyPreset", "Apply Look", "libraryGroup", ofx::ParamTypePushButton, 0, 0, 0,
     "Apply effect values in one undo group. Preserve Mix, seed, selection, performance controls and other animation keys.",
     nullptr, nullptr, "", MutationCategory::Protected, false},
    {"resetLook", "Reset Effects", "libraryGroup", ofx::ParamTypePushButton, 0, 0, 0,
     "Return effect values to clean at the current time. Preserve Mix, seed, selection and performance controls.",
     nullptr, nullptr, "", MutationCategory::Protected, false},
    {"melt", "Digital Melt", "meltGroup", ofx::ParamTypeDouble, 0, 0, 1,
     "Luminance- and band-driven image displacement.",
     &Settings::melt, nullptr, "", MutationCategory::Amount, false},
    {"meltDistance", "Melt Distance (px)", "meltGroup", ofx::ParamTypeDouble, 120, 0, 500,
     "Maximum full-resolution displacement.",
     &Settings::meltDistance, nullptr, "", MutationCategory::Structure, false},
    {"meltAxis", "Melt Direction", "meltGroup", ofx::ParamTypeChoice, 0, 0, 1,
     "Choose the displacement axis.",
     nullptr, &Settings::meltAxis, "Vertical|Horizontal", MutationCategory::Structure, false},
    {"crtCurvature", "Screen Curvature", "screenGroup", ofx::ParamTypeDouble, 0, 0, 1,
     "Barrel-like screen warp with black corners, preserving alpha.",
     &Settings::crtCurvature, nullptr, "", MutationCategory::Structure, false},
    {"crtVignette", "Screen Vignette", "screenGroup", ofx::ParamTypeDouble, 0, 0, 1,
     "Darken the image towards the corners.",
     &Settings::crtVignette, nullptr, "", MutationCategory::Amount, false},
    {"channelDrop", "Channel Failures", "analogue", ofx::ParamTypeDouble, 0, 0, 1,
     "Seeded horizontal bands lose one colour channel.",
     &Settings::channelDrop, nullptr, "", MutationCategory::Colour, false},
    {"dither", "Ordered Dither", "resolution", ofx::ParamTypeDouble, 0, 0, 1,
     "Bayer dithering before quantization. Requires Colour Levels below 256.",
     &Settings::dither, nullptr, "", MutationCategory::Colour, false},
    {"cutGuard", "Reject Scene Changes", "monitorGroup", ofx::ParamTypeBoolean, 0, 0, 1,
     "Reject source-history frames that differ strongly from the current frame. Experimental; off preserves older looks.",
     nullptr, &Settings::cutGuard, "", MutationCategory::Protected, false},
    {"cutThreshold", "Scene Difference Threshold", "monitorGroup", ofx::ParamTypeDouble, 0.5, 0.05, 1,
     "Lower values reject more history. Uses sparse RGB histograms and sample differences.",
     &Settings::cutThreshold, nullptr, "", MutationCategory::Protected, false},
    {"motionConfidence", "Minimum Motion Confidence", "monitorGroup", ofx::ParamTypeDouble, 0, 0, 1,
     "Suppress poor block matches. Zero retains the original motion behaviour.",
     &Settings::motionConfidence, nullptr, "", MutationCategory::Protected, false},
    {"historyLimit", "Maximum History Frames", "monitorGroup", ofx::ParamTypeInteger, 12, 1, 12,
     "Deterministic cap on distinct historical frames. Lower values reduce history memory at the cost of some temporal layers.",
     nullptr, &Settings::historyLimit, "", MutationCategory::Protected, false},
    {"debugMode", "Viewer Mode", "monitorGroup", ofx::ParamTypeChoice, 0, 0, 3,
     "Diagnostic modes are opaque and render/export like any other setting; return to Processed image before final delivery.",
     nullptr, &Settings::debugMode, "Processed image|Selection matte|Motion field|Difference x4", MutationCategory::Protected, false},
    {"maskCenterX", "Shape Centre X", "selectionGroup", ofx::ParamTypeDouble, 0.5, 0, 1,
     "Normalized image-space shape control for ellipse or rectangle selection.",
     &Settings::maskCenterX, nullptr, "", MutationCategory::Protected, false},
    {"maskCenterY", "Shape Centre Y", "selectionGroup", ofx::ParamTypeDouble, 0.5, 0, 1,
     "Normalized image-space shape control for ellipse or rectangle selection.",
     &Settings::maskCenterY, nullptr, "", MutationCategory::Protected, false},
    {"maskWidth", "Shape Width", "selectionGroup", ofx::ParamTypeDouble, 0.5, 0.01, 2,
     "Normalized image-space shape control for ellipse or rectangle selection.",
     &Settings::maskWidth, nullptr, "", MutationCategory::Protected, false},
    {"maskHeight", "Shape Height", "selectionGroup", ofx::ParamTypeDouble, 0.5, 0.01, 2,
     "Normalized image-space shape control for ellipse or rectangle selection.",
     &Settings::maskHeight, nullptr, "", MutationCategory::Protected, false},
    {"maskRotation", "Shape Rotation", "selectionGroup", ofx::ParamTypeDouble, 0, -180, 180,
     "Normalized image-space shape control for ellipse or rectangle selection.",
     &Settings::maskRotation, nullptr, "", MutationCategory::Protected, false},
}};
// clang-format on

namespace {

// The lookup behind the compile-time checks, where a misspelt name has to stop the build. Code
// that runs uses rowOf instead, which reports an unknown name through its result. The first row
// with the name wins, and the reference returned points into the table itself, so nothing is
// copied.
constexpr const ParamSpec &specNamed(std::string_view name) {
  // Names are compared as text, exactly and with case, against the first column of a row and not
  // its label.
  for (const ParamSpec &p : specs)
    if (p.name == name) return p;
  throw "no such parameter"; // not a constant expression: fails the build
}

// The options of a choice parameter, separated by '|'.
constexpr std::int32_t optionCount(std::string_view name) {
  // A view into the row's own text; the table lives as long as the program, so the view cannot
  // outlast it.
  const std::string_view options = specNamed(name).options;
  // Bars separate options and do not end them, hence the one added: "Vertical|Horizontal" has one
  // bar and gives 2, and the "direction" text has eleven and gives 12. A label can't contain a bar
  // of its own, since that would count as two options. A text without a bar still gives 1, so this
  // number alone does not tell a choice row from another type; lastOption tests the type as well.
  return std::int32_t(std::count(options.begin(), options.end(), '|')) + 1;
}

// Ties an option list to its enumeration by length. A choice is stored as the index of its option,
// and code such as the overlay's shapeAt casts that index straight to the enumeration, so the two
// must run in step from zero without gaps. If an option is added to the text alone, or an
// enumerator after the last one named here, one side has to be updated. Only the length is
// compared: two labels swapped within the text would still pass, so their order has to be kept by
// hand.
template <class Choice> constexpr bool lastOption(std::string_view name, Choice last) {
  // The type is compared as text through a string_view, because comparing two char pointers would
  // compare addresses, and equal literals need not share one. Testing it first also means that the
  // options of a row that isn't a choice are never counted.
  return specNamed(name).type == std::string_view(ofx::ParamTypeChoice) &&
         optionCount(name) == std::int32_t(last) + 1;
}

// Counts the choice rows so that the number can be pinned by an assertion below. Eight rows are
// matched to an enumeration and one to the number of looks, which makes nine. A tenth choice row
// fails the build until that number is raised, and that is the moment to add an assertion for its
// own option list.
constexpr std::ptrdiff_t choiceCount() {
  return std::count_if(specs.begin(), specs.end(), [](const ParamSpec &p) {
    return p.type == std::string_view(ofx::ParamTypeChoice);
  });
}

// Every settings field has exactly one row, of its name, kind and default;
// the rows without a field are the push buttons.
constexpr Settings defaults{};

// Tells whether a row stores into the given settings field. The comparison is between pointers to
// members, so it asks which member is meant, regardless of names; rowFits then judges the name. A
// push button has null in both columns and so matches no field, because a field brings one pointer
// that is set.
constexpr bool refersTo(const ParamSpec &p, const FieldRef &f) {
  // Only the pointer of the field's own kind is compared. Comparing both would let null match null
  // in the other column and tie unrelated rows to the field.
  return f.real ? p.doubleField == f.real : p.intField == f.integer;
}

// Judges a row already known to store into the field: its name, its kind and its default must
// agree with the settings side. The name matters because rows are often alike. A "keyG" row that
// still pointed at Settings::keyR would be found for keyR, and would then fail here because the
// two names differ. The limits, the group, the texts and the mutation category are not compared,
// so a change to those rests on the person making it.
constexpr bool rowFits(const ParamSpec &p, const FieldRef &f) {
  // Settings have two kinds of storage but the table has more types. Integer, choice and boolean
  // rows all give false here and therefore need an integer field: "invertSelection" is a boolean
  // and "selection" a choice, and both store into integers.
  const bool real = p.type == std::string_view(ofx::ParamTypeDouble);
  // The default is compared exactly, with no tolerance, against a Settings built with nothing set.
  // A default is thus written in two places and has to change in both: moving "burstPeriod" from
  // 48 to 60 in the table alone stops the build. With the two equal, a default-built Settings and
  // a table of untouched controls describe the same look.
  return p.name == std::string_view(f.name) && real == (f.real != nullptr) &&
         p.defaultValue == f.get(defaults);
}

// Walks from the fields to the rows, which finds a field that no row serves, one served twice, and
// one whose row disagrees with it. A row that serves no field cannot show up here;
// otherRowsAreButtons walks the other way for that. The work is fields times rows, all of it done
// by the compiler.
constexpr bool everyFieldHasOneFittingRow() {
  for (const FieldRef &f : settingsFields) {
    // A score more than a count, and it starts again at zero for each field.
    int rows = 0;
    // A row that fits adds 1 and one that refers to the field without fitting adds 2, so a single
    // sum covers each case. No row gives 0, one fitting row gives 1, one that does not fit gives
    // 2, two fitting rows give 2, and one of each gives 3. Only 1 is accepted. Were a misfit to
    // add 0, a field with one good row and one bad one would pass unnoticed.
    for (const ParamSpec &p : specs)
      if (refersTo(p, f)) rows += rowFits(p, f) ? 1 : 2;
    // Ends at the first field that fails. The assertion can't say which field it was, so after a
    // failure look first at the row or settings member changed last.
    if (rows != 1) return false;
  }
  return true;
}

// Recognises a row that triggers an action and holds no value. Its type alone isn't enough: a
// button that also named a field would claim storage it never fills, and a button absent from
// pushButtons would not be one of the known actions. The rows "mutate", "applyPreset" and
// "resetLook" have to pass here, so a new button needs its name in that list as well as its row.
constexpr bool isButton(const ParamSpec &p) {
  // Cheap tests come first, and the list is searched only for a row that has the button type and
  // no field.
  return p.type == std::string_view(ofx::ParamTypePushButton) && !p.doubleField && !p.intField &&
         std::find(pushButtons.begin(), pushButtons.end(), p.name) != pushButtons.end();
}

// The other half of the pairing: it starts from the rows and accepts one only if it stores into a
// settings field or is a known button. Without it, a row with both pointers left null would build
// and then have nowhere to put its value.
constexpr bool otherRowsAreButtons() {
  return std::all_of(specs.begin(), specs.end(), [](const ParamSpec &p) {
    // The two comparisons each give 0 or 1, so their sum is the number of fields the row names.
    // One is right for a parameter with a value. Zero is accepted only for a button, and two
    // never, because isButton requires both pointers to be null. Naming exactly one also lets code
    // tell the kind from doubleField alone, as the overlay's valueAt does when it picks a double
    // or an int to read into. The name is tested first, as a pointer, so a null one never reaches
    // the string comparisons in isButton.
    return p.name && ((p.doubleField != nullptr) + (p.intField != nullptr) == 1 || isButton(p));
  });
}

// Placed before the field check, so a row that is incomplete in itself is reported in its own
// terms.
static_assert(otherRowsAreButtons(),
              "every row needs a name and exactly one settings field, or is a push button");
// Together with the assertion above, this pairs the listed fields and the rows that hold values
// one to one. Adding a parameter therefore takes several edits that must land in the same build:
// the member in Settings with its default, its entry in settingsFields, the row here with the same
// name and default, and paramCount, which sizes the table. Renaming or removing one takes the same
// set.
static_assert(everyFieldHasOneFittingRow(),
              "every settings field needs exactly one row with its name, kind and default");

// Each choice parameter's option list matches its enumeration.
static_assert(choiceCount() == 9);
// Holds when MotionDescending is 11, the index of the twelfth option. The options come in pairs,
// ascending before descending, so a new path takes two labels and two enumerators, and the last
// enumerator named here changes with them.
static_assert(lastOption("direction", Direction::MotionDescending));
// Six keys, so Blue has to be 5. A key added after it must be named here in its place.
static_assert(lastOption("sortKey", SortKey::Blue));
// Two modes, so the last is 1. The texts differ from the enumerators' names, as "Delayed patches"
// does here, and only the position links them.
static_assert(lastOption("freezeMode", FreezeMode::DelayedPatches));
// Three triggers, with "Seeded random" at index 2.
static_assert(lastOption("burstMode", BurstMode::SeededRandom));
// Three modes, with "Reverse windows" at index 2, which is also the maximum in its row.
static_assert(lastOption("cadenceMode", CadenceMode::ReverseWindows));
// Seven options put Rectangle at 6. The overlay depends on this link: it casts the control's value
// to SelectionMode and shows its handles only for Ellipse and Rectangle. A new mode inserted
// before them would move both indices, so the label and the enumerator have to go in at the same
// position.
static_assert(lastOption("selection", SelectionMode::Rectangle));
// Two axes: Vertical comes first and is the default, and Horizontal is 1.
static_assert(lastOption("meltAxis", MeltAxis::Horizontal));
// Four viewer modes, so Difference is 3.
static_assert(lastOption("debugMode", DebugMode::Difference));
// The looks are matched by number and not by a last enumerator, so here the count is compared as
// it stands, with nothing added: twelve names need a lookCount of 12. A look added to the library
// needs its name in the row's text, at the matching position, and a maximum raised from 11 to 12.
static_assert(optionCount("presetChoice") == lookCount);

} // namespace

// Turns a parameter name into its index in the table, which is also the index of its handle in an
// Instance: "mix" gives 0, "seed" 1 and "hold" 2. An unknown name gives specs.size(), one past the
// last row, and throws nothing. Callers such as the overlay's valueAt use the result as an index
// at once, so they must pass a name that the table has; a caller unsure of its name has to compare
// the result with the size first. The search is linear, which suits a table of this length.
std::size_t rowOf(std::string_view name) {
  std::size_t row = 0;
  // The bound is tested before the row is read; the other way round, an unknown name would read
  // past the end of the table on the last step.
  while (row < specs.size() && specs[row].name != name)
    ++row;
  // The index holds only for the table as built. Inserting a row moves those after it, so look a
  // row up by name and don't write its number elsewhere.
  return row;
}

} // namespace zarvik::shell
