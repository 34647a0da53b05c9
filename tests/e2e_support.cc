// Placeholder translation unit for end-to-end helpers.
