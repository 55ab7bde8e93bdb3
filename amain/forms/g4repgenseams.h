// Fills the report generator's entry table (forms/g4repgenhooks.h) and the
// document printing hooks (forms/g4runs.h);
// called once from the start-up's seam installation.
#pragma once

void InstallRepGenSeams();
