// Identifiers of the resources carried in fennwick.exe: the form, its controls, the icons and the
// pictures. Shared by the resource script and the program (plain #defines so that the resource
// compiler can read this file too).
#pragma once

// Form and artwork.
#define IDD_FENNWICK_FORM 101
#define IDI_MAIN_ICON 128
#define IDI_UPDATE_ARROW 140
#define IDB_STATE_SEARCHING 212
#define IDB_STATE_FAIL 213
#define IDB_STATE_PASS 214
#define IDB_STATE_READY 215
#define IDB_STATE_RUNNING 216
#define IDB_LOGO 227

// Visible controls of the form.
#define IDC_PROGRESS_BAR 1024
#define IDC_PROGRESS_COUNTER 1101
#define IDC_PORT_FIELD 1189
#define IDC_UPDATE_BUTTON 1191
#define IDC_STATUS_LINE 1193
#define IDC_INSTRUCTION_COMPAT 1199
#define IDC_INSTRUCTION_ADMIN 1200
#define IDC_INSTRUCTION_HUB 1201
#define IDC_INSTRUCTION_DURATION 1202
#define IDC_INSTRUCTION_HOWTO 1203

// Hidden controls (created invisible; they only hold state).
#define IDC_START_BUTTON 1008
#define IDC_STATE_PICTURE 1196
#define IDC_VERSION_FIELD 1190
#define IDC_VERSION_TEXT 5000
#define IDC_SEARCH_TEXT 1000
#define IDC_WAIT_TEXT 103
#define IDC_PAYLOAD_FOLDER_FIELD 1195
#define IDC_SOFTWARE_VERSION_BUTTON 1194
#define IDC_SPARE_BUTTON 1198
#define IDC_SPARE_FIELD 1192
