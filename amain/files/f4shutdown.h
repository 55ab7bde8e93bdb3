// The shutdown sequence before the application quits.
#pragma once

// Sets the quitting mark, runs the shut-down hook and closes the database.
void CloseThings();
