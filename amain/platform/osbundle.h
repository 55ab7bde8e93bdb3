// The application's identifier. On this platform there is no bundle to
// carry one: the identifier is fixed, the vendor's reverse domain and the
// program's name, as a desktop application id is written.
#pragma once

class hstring;

constexpr const char* kBundleID = "com.korvelheim.Korvelheim";

// The application's identifier (both the same).
void OSGetBundleID(hstring& out);
void GetAppID(hstring& out);
