// Filled by the fan, side-scan and attitude views.
