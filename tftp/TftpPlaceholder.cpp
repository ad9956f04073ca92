// Filled by the TFTP server engine.
