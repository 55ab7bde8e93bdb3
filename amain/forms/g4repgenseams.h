// Fills the report generator's entry table (forms/g4repgenhooks.h);
// called once from the start-up's seam installation.
#pragma once

void InstallRepGenSeams();
