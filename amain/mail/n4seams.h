// The hooks of lower layers that the mail client fills at start-up.
#pragma once

void InitMailSeams();
