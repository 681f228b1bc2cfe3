/* The 25 exports of the Corvane DLLs with their ordinals, as applications bind
 * to them. */
#ifndef CORVANE_EXPORT_TABLE_H
#define CORVANE_EXPORT_TABLE_H

/* One export: the name an application binds to and the ordinal it binds by. */
typedef struct ExportEntry {
    const char* name;
    unsigned ordinal;
} ExportEntry;

/* Ordinals run 1 to 25 in table order, each name appears once; being static in a header, each file
   that includes it gets its own copy. */
static const ExportEntry CORVANE_EXPORTS[] = {
    {"P2K_Init", 1},        {"P2K_GetStatus", 2},      {"P2K_Restart", 3},      {"P2K_Suspend", 4},
    {"P2K_SendCMD", 5},     {"Seem_Read", 6},          {"Seem_Write", 7},       {"File_VolInfo", 8},
    {"File_Create", 9},     {"File_CreateDir", 10},    {"File_Close", 11},      {"File_Read", 12},
    {"File_Write", 13},     {"File_Delete", 14},       {"File_DeleteDir", 15},  {"File_SetPointer", 16},
    {"File_Count", 17},     {"File_CountEx", 18},      {"File_List", 19},       {"File_GetFreeSpace", 20},
    {"Mode_SwitchToP2K", 21}, {"Mode_SwitchToAT", 22}, {"Mode_SwitchToTF", 23}, {"Mode_SwitchToFlash", 24},
    {"SetCOMPort", 25},
};
/* Element count from the array's size, 25 here, so it follows the table when entries change. */
#define CORVANE_EXPORT_COUNT (sizeof CORVANE_EXPORTS / sizeof CORVANE_EXPORTS[0])

#endif
