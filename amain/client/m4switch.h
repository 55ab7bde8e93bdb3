// Switching the calling thread to a company: a local company is made
// current; a server company is opened on its server first, on the
// connection another company of the same server already holds when there
// is one, else on a new one.
#pragma once

// Makes company the thread's company, opening it on its server when it is
// a client company (registered and logged in once; its session id and
// server company number go into every later request header). False,
// logged, when the company does not exist or its server cannot be
// reached; the thread's company is then unchanged.
bool ChangeCompany(int company);
// Opens a client company on its server without making it current.
bool OpenCompanyOnServer(int company);

// The client's goodbye: every open client company whose connection lives
// sends request 29 (no answer comes) with its own session id.
void Client_CloseDB();
// Closes every company connection, clears the run-time fields of every
// entry and rebuilds the table from "CompaniesBlock".
void CloseAllConnections();

// In a client company: sends the thread's language state to its server
// (request 2001, no answer), with the client-format flag given; nothing
// in a local company. False when it could not be sent.
bool ReloadClientLangState(bool clientFormat);
