// The form's control ids (dialog 101) and its state pictures: how the portable core and every front
// end address the controls. The numbers are the form's own; app/form/form_ids.cpp checks that they agree
// with resources/resource_ids.h, which the resource script builds the form from.
#pragma once

namespace fennwick {

// Control ids of the form (dialog 101).
inline constexpr int kIdProgressBar = 1024;       // progress bar, range 0..100
inline constexpr int kIdProgressCounter = 1101;   // "0/100"
inline constexpr int kIdPortField = 1189;         // "COM%d" / "NULL"
inline constexpr int kIdVersionField = 1190;      // hidden: software version
inline constexpr int kIdUpdateButton = 1191;      // "UPDATE"
inline constexpr int kIdStatusLine = 1193;        // one-line status text
inline constexpr int kIdVersionButton = 1194;     // hidden "Software version" button
inline constexpr int kIdPayloadFolderField = 1195;  // hidden: payload folder path
inline constexpr int kIdStatePicture = 1196;      // hidden state picture
inline constexpr int kIdStartButton = 1008;       // hidden twin of "UPDATE", same command
inline constexpr int kIdVersionStatic = 5000;     // hidden: software version
inline constexpr int kIdSearchLabel = 1000;       // hidden "ricerca"
inline constexpr int kIdWaitLabel = 103;          // hidden "In attesa"
inline constexpr int kIdUnusedField = 1192;       // hidden, unused
inline constexpr int kIdUnusedButton = 1198;      // hidden "Button1", unused
inline constexpr int kIdInstruction1 = 1199;
inline constexpr int kIdInstruction2 = 1200;
inline constexpr int kIdInstruction3 = 1201;
inline constexpr int kIdInstruction4 = 1202;
inline constexpr int kIdInstruction5 = 1203;

// The state picture numbers callers pass to SetStatePicture.
enum StatePicture : int {
    kStateReady = 0,
    kStateRunning = 1,
    kStatePass = 2,
    kStateFail = 3,
    kStateSearching = 4,
};
inline constexpr int kStatePictureCount = 5;
// Bitmap resource of each state.
inline constexpr int kStatePictureBitmap[kStatePictureCount] = {215, 216, 214, 213, 212};

}  // namespace fennwick
