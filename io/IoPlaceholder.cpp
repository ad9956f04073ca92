// Filled by the recorder, playback and export classes.
