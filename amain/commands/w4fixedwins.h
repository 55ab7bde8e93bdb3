// The fixed windows of the system opened by commands: the business
// organisation, role, app-marketplace, pipeline, business-intelligence and
// status windows. Main thread only; refusals are silent.
#pragma once

#include <cstdint>

// "BusOrgWClass", an open one reused.
void OpenBusOrg(short wn);
// "RolesWClass" (not in the hotel edition) and "VelmoraWClass": with a
// current module or company, a logged-in user and an open database.
void OpenRolesW(short wn);
void OpenVelmoraW(short wn);
// "PipelineWClass" for tool action code (216: subset
// "ToolPipelineProjectIssues", 187: "ToolPipeline", else none); also needs
// the right to the action "WorkflowOverview".
void OpenPipelineW(short wn, short code);
// "BIWClass" on a criteria record with the class's defaults.
void OpenBIW();
// "StatusWClass"; its window number, 0 when it did not open.
int OpenStatusWindow();
// Logs the user out from the desktop definition set (any other set:
// nothing): every window closes (a cancelled close reopens the navigation
// window and the user stays logged in), the logout hook runs and the
// logout is recorded, a client logs its session off at its server, the
// current company is marked logged out and the others forget their
// session; reopenLogin then opens the login window "Login2Class".
void LogoutUser(short wn, bool reopenLogin);
